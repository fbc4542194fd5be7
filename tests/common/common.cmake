varn_add_test(common_format_test LABELS common
  SOURCES FileSizeTextTest.cpp
  LIBS VarnApp)
# Status colours against light and dark palettes, the elided label, and the
# application style against its base.
varn_add_test(common_widgets_test LABELS common WIDGETS
  SOURCES SystemColorTest.cpp ApplicationStyleTest.cpp
  LIBS VarnApp)
