# The keys of the import sheet's buttons, over a fake session.
varn_add_test(transfer_import_keys_test LABELS transfer WIDGETS
  SOURCES ${PROJECT_SOURCE_DIR}/tests/support/FakeSession.cpp ImportTestSupport.h ImportFixture.h
          ImportSheetKeysTest.cpp
  LIBS VarnApp)
