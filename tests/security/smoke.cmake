varn_add_test(keyring_server_smoke_test LABELS "security;server" SOURCES KeyringServerSmokeTest.cpp LIBS PkgConfig::LIBSECRET)
