varn_add_test(common_format_test LABELS common
  SOURCES FileSizeTextTest.cpp
  LIBS VarnApp)
