varn_add_test(ssh_server_smoke_test LABELS "ssh;server" SOURCES SshServerSmokeTest.cpp LIBS PkgConfig::LIBSSH)
