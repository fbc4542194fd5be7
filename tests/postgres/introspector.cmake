varn_add_test(introspector_test LABELS postgres SOURCES PGTextArrayTest.cpp IntrospectorRowsTest.cpp)
varn_add_test(introspector_server_test LABELS "postgres;server" SOURCES IntrospectorServerTest.cpp LIBS PkgConfig::PQ)
