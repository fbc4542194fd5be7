varn_add_test(ssh_private_key_test LABELS ssh SOURCES SSHPrivateKeyTest.cpp LIBS PkgConfig::LIBSSH)
varn_add_test(ssh_tunnel_test LABELS ssh SOURCES SSHTunnelTest.cpp LIBS PkgConfig::LIBSSH)
varn_add_test(ssh_tunnel_server_test LABELS "ssh;server" SOURCES SSHTunnelServerTest.cpp)
varn_add_test(ssh_session_through_tunnel_test LABELS "ssh;server" SOURCES SessionThroughTunnelTest.cpp)
