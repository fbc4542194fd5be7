# The export sheet and its job over a fake session, and an entire-table
# export against the PostgreSQL test server.
varn_add_test(transfer_export_test LABELS transfer WIDGETS
  SOURCES ${PROJECT_SOURCE_DIR}/tests/support/FakeSession.cpp ExportSheetTest.cpp
  LIBS VarnApp)
varn_add_test(transfer_export_server_test LABELS "transfer;server" WIDGETS
  SOURCES ExportServerTest.cpp
  LIBS VarnApp)
# Every export format and the cell viewer against a role that rounds floats.
varn_add_test(transfer_round_trip_server_test LABELS "transfer;server" WIDGETS
  SOURCES RoundTripServerTest.cpp
  LIBS VarnApp)
