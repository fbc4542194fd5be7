# The nearest-neighbour builder: its rules without widgets, and the sheet
# over a fake session.
varn_add_test(vector_query_test LABELS query WIDGETS
  SOURCES ${PROJECT_SOURCE_DIR}/tests/support/FakeSession.cpp VectorQueryModelTest.cpp VectorQueryBuilderSheetTest.cpp
  LIBS VarnApp)
varn_add_test(vector_query_server_test LABELS "query;server" WIDGETS SOURCES VectorQueryServerTest.cpp LIBS VarnApp)
