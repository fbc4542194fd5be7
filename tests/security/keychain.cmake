# The keyring store against real Secret Service daemons.
add_executable(keychain_probe KeychainProbe.cpp)
target_link_libraries(keychain_probe PRIVATE VarnKit PkgConfig::LIBSECRET)

varn_add_test(keychain_isolated_test LABELS security SOURCES KeychainIsolatedTest.cpp LIBS PkgConfig::LIBSECRET)
target_compile_definitions(keychain_isolated_test PRIVATE KEYCHAIN_PROBE="$<TARGET_FILE:keychain_probe>")
add_dependencies(keychain_isolated_test keychain_probe)

varn_add_test(keychain_test LABELS "security;server" SOURCES KeychainStoreTest.cpp LIBS PkgConfig::LIBSECRET)
