varn_add_test(connect_ui_test LABELS connect WIDGETS
  SOURCES ConnectionScreenTest.cpp
  LIBS VarnApp)
# Test Connection and Connect against the keyring, the PostgreSQL test
# cluster and the test sshd.
varn_add_test(connect_server_test LABELS "connect;server" WIDGETS
  SOURCES ConnectionScreenServerTest.cpp
  LIBS VarnApp)
# The connection form's model over a fake session.
varn_add_test(connect_form_model_test LABELS connect WIDGETS
  SOURCES ${PROJECT_SOURCE_DIR}/tests/support/FakeSession.cpp ConnectionFormModelTest.cpp
  LIBS VarnApp)
# The connection screen on a Secret Service of its own that keeps nothing
# (the connect over SSH also needs the PostgreSQL cluster and the sshd).
varn_add_test(connect_no_keyring_test LABELS "connect;server" WIDGETS
  SOURCES ConnectionScreenNoKeyringTest.cpp ConnectionScreenServerFixture.h
  LIBS VarnApp PkgConfig::LIBSECRET)
# The connection screen on a session bus whose Secret Service never answers.
varn_add_test(connect_silent_keyring_test LABELS connect WIDGETS
  SOURCES ConnectionScreenSilentKeyringTest.cpp
  LIBS VarnApp PkgConfig::LIBSECRET)
# The connection screen when the keyring library itself cannot be opened: a
# file that is no library stands first on the library path in its place.
set(no_libsecret_dir ${CMAKE_CURRENT_BINARY_DIR}/no-libsecret)
file(WRITE ${no_libsecret_dir}/libsecret-1.so.0 "not a library\n")
varn_add_test(connect_no_libsecret_test LABELS connect WIDGETS
  SOURCES ConnectionScreenNoLibsecretTest.cpp
  LIBS VarnApp
  ENVIRONMENT "LD_LIBRARY_PATH=${no_libsecret_dir}")
