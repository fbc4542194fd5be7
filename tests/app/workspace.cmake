# Workspace models over a fake session, and the same models against the test
# servers; both run their coroutines on the shared Qt test main's event loop.
varn_add_test(workspace_model_test LABELS app WIDGETS
  SOURCES FakeSession.cpp FakeSession.h WorkspaceFixture.h
          WorkspaceModelTest.cpp QueryTabModelTest.cpp DataBrowseModelTest.cpp StructureModelTest.cpp
  LIBS VarnApp)
varn_add_test(workspace_server_test LABELS "app;server" WIDGETS
  SOURCES WorkspaceServerTest.cpp
  LIBS VarnApp)
