varn_add_test(editor_colouring_test LABELS editor
  SOURCES SQLColouringTest.cpp
  LIBS VarnApp)
varn_add_test(editor_view_test LABELS editor WIDGETS
  SOURCES SQLEditorViewTest.cpp
  LIBS VarnApp)
