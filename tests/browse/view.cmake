# The data browser's screen and its deletes, over a fake session.
varn_add_test(browse_view_test LABELS browse WIDGETS
  SOURCES ${PROJECT_SOURCE_DIR}/tests/support/FakeSession.cpp DataBrowseViewTest.cpp DeleteRowsTest.cpp
  LIBS VarnApp)
