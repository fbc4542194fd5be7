# The query screen: tab strip, query tab view and history sheet over a fake
# session, and one run against the test cluster.
varn_add_test(query_screen_test LABELS query WIDGETS
  SOURCES ${PROJECT_SOURCE_DIR}/tests/support/FakeSession.cpp QueryTabViewTest.cpp QueryViewTest.cpp HistorySheetTest.cpp QueryEditorBindingTest.cpp
  LIBS VarnApp)
varn_add_test(query_screen_server_test LABELS "query;server" WIDGETS SOURCES QueryScreenServerTest.cpp LIBS VarnApp)
