varn_add_test(query_model_test LABELS query WIDGETS
  SOURCES ${PROJECT_SOURCE_DIR}/tests/support/FakeSession.cpp QueryTabModelTest.cpp
  LIBS VarnApp)
