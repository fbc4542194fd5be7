# The CSV import: the sheet's reading, mapping and preview, the import job
# over a fake session, the sheet's controls; and the import against the
# PostgreSQL test server.
varn_add_test(transfer_import_test LABELS transfer WIDGETS
  SOURCES ${PROJECT_SOURCE_DIR}/tests/support/FakeSession.cpp ImportTestSupport.h ImportFixture.h
          ImportSheetStateTest.cpp ImportJobTest.cpp ImportSheetTest.cpp
  LIBS VarnApp)
varn_add_test(transfer_import_server_test LABELS "transfer;server" WIDGETS
  SOURCES ImportTestSupport.h ImportServerTest.cpp
  LIBS VarnApp)
