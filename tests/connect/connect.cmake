varn_add_test(connect_ui_test LABELS connect WIDGETS
  SOURCES ConnectionScreenTest.cpp
  LIBS VarnApp)
# Test Connection and Connect against the keyring, the PostgreSQL test
# cluster and the test sshd.
varn_add_test(connect_server_test LABELS "connect;server" WIDGETS
  SOURCES ConnectionScreenServerTest.cpp
  LIBS VarnApp)
