# Row changes, the cell viewer and the insert sheet against the test server.
varn_add_test(browse_server_test LABELS "browse;server" WIDGETS
  SOURCES RowChangesServerTest.cpp
  LIBS VarnApp)
# The page and the entire-table export when the server's configuration is
# reloaded, or a browsed view sets the session's settings.
varn_add_test(browse_changed_settings_server_test LABELS "browse;server" WIDGETS
  SOURCES ChangedSettingsServerTest.cpp
  LIBS VarnApp)
