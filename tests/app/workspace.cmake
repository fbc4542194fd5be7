# Workspace models over a fake session, and the same models against the test
# servers. Both programs bring their own main with a Qt event loop.
varn_add_test(workspace_model_test LABELS app
  SOURCES WorkspaceTestMain.cpp FakeSession.cpp FakeSession.h WorkspaceFixture.h
          WorkspaceModelTest.cpp QueryTabModelTest.cpp DataBrowseModelTest.cpp StructureModelTest.cpp
  LIBS VarnApp Qt6::Test)
varn_add_test(workspace_server_test LABELS "app;server"
  SOURCES WorkspaceTestMain.cpp WorkspaceServerTest.cpp
  LIBS VarnApp Qt6::Test)
