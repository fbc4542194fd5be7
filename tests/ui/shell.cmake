# The application shell: window, menus, Settings and the connection screen.
varn_add_test(shell_ui_test LABELS ui WIDGETS
  SOURCES ShellTestSupport.h ConnectionScreenTest.cpp PreferencesViewTest.cpp VarnAppTest.cpp
  LIBS VarnApp)
# Against the keyring, the PostgreSQL test cluster and the test sshd.
varn_add_test(shell_server_test LABELS "ui;server" WIDGETS
  SOURCES ShellTestSupport.h ConnectionScreenServerTest.cpp ShellServerTest.cpp
  LIBS VarnApp)
