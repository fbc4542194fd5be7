varn_add_test(browse_sheets_test LABELS browse WIDGETS
  SOURCES ${PROJECT_SOURCE_DIR}/tests/support/FakeSession.cpp CellViewerSheetTest.cpp InsertRowSheetTest.cpp
  LIBS VarnApp)
