varn_add_test(structure_model_test LABELS structure WIDGETS
  SOURCES ${PROJECT_SOURCE_DIR}/tests/support/FakeSession.cpp StructureModelTest.cpp
  LIBS VarnApp)
