varn_add_test(common_format_test LABELS common
  SOURCES FileSizeTextTest.cpp
  LIBS VarnApp)
# Status colours against light and dark palettes, the elided label, the
# application style against its base, and the pictures drawn symbols keep.
varn_add_test(common_widgets_test LABELS common WIDGETS
  SOURCES SystemColorTest.cpp ApplicationStyleTest.cpp SymbolIconTest.cpp
  LIBS VarnApp)
