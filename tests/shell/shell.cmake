varn_add_test(appmodel_test LABELS shell SOURCES AppModelTest.cpp AppModelFixture.h LIBS VarnApp)
varn_add_test(appmodel_keychain_test LABELS "shell;server" WIDGETS
  SOURCES AppModelKeychainTest.cpp AppModelFixture.h LIBS VarnApp)
# The application shell: window, menus and Settings.
varn_add_test(shell_ui_test LABELS shell WIDGETS
  SOURCES PreferencesViewTest.cpp VarnAppTest.cpp
  LIBS VarnApp)
# Against the keyring, the PostgreSQL test cluster and the test sshd.
varn_add_test(shell_server_test LABELS "shell;server" WIDGETS
  SOURCES ShellServerTest.cpp
  LIBS VarnApp)
# Showing the first window, in a process of its own.
varn_add_test(shell_first_window_test LABELS shell WIDGETS
  SOURCES FirstWindowTest.cpp
  LIBS VarnApp)
