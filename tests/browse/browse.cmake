varn_add_test(browse_model_test LABELS browse WIDGETS
  SOURCES ${PROJECT_SOURCE_DIR}/tests/support/FakeSession.cpp DataBrowseModelTest.cpp RowChangesTest.cpp
  LIBS VarnApp)
