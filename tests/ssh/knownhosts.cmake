varn_add_test(ssh_known_hosts_test LABELS ssh SOURCES KnownHostsTest.cpp)
