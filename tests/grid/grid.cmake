# The result grid: its cell rules, the table under real mouse and key
# events, the context menu and every copy format read back from the
# clipboard.
varn_add_test(grid_test LABELS grid WIDGETS
  SOURCES GridCellPresentationTest.cpp ResultGridViewTest.cpp GridContextMenuTest.cpp GridScrollBarTest.cpp
    GridTestSupport.h
  LIBS VarnApp)
