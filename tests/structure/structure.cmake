varn_add_test(structure_model_test LABELS structure WIDGETS
  SOURCES ${PROJECT_SOURCE_DIR}/tests/support/FakeSession.cpp StructureModelTest.cpp
  LIBS VarnApp)
# The Structure, Relations, Info and Extensions screens over a fake session,
# offscreen; and the same screens on the catalog fixture of the test server.
varn_add_test(structure_view_test LABELS structure WIDGETS
  SOURCES ${PROJECT_SOURCE_DIR}/tests/support/FakeSession.cpp StructureViewTest.cpp InfoViewsTest.cpp
  LIBS VarnApp)
varn_add_test(structure_screens_server_test LABELS "structure;server" WIDGETS
  SOURCES StructureScreensServerTest.cpp
  LIBS VarnApp PkgConfig::PQ)
