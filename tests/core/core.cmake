varn_add_test(core_connection_config_test LABELS core SOURCES ConnectionConfigTest.cpp)
varn_add_test(core_catalog_test LABELS core SOURCES CatalogTest.cpp)
varn_add_test(core_pg_type_test LABELS core SOURCES PGTypeTest.cpp)
varn_add_test(core_pg_value_test LABELS core SOURCES PGValueTest.cpp NumberTextTest.cpp DisplayTextTest.cpp)
varn_add_test(core_query_result_test LABELS core SOURCES QueryResultTest.cpp)
varn_add_test(core_postgres_url_test LABELS core SOURCES PostgresURLTest.cpp SQLIdentifierTest.cpp
  LIBS PkgConfig::PQ)
varn_add_test(core_shared_library_test LABELS core SOURCES SharedLibraryTest.cpp)
varn_add_test(core_prefault_test LABELS core SOURCES PrefaultTest.cpp)
# Finished work handed to the object that asked for it, or to nobody once it
# is gone.
varn_add_test(core_when_finished_test LABELS core WIDGETS SOURCES WhenFinishedTest.cpp)
