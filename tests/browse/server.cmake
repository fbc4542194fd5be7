# Row changes, the cell viewer and the insert sheet against the test server.
varn_add_test(browse_server_test LABELS "browse;server" WIDGETS
  SOURCES RowChangesServerTest.cpp
  LIBS VarnApp)
