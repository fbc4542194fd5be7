varn_add_test(postgres_server_smoke_test LABELS "postgres;server" SOURCES PostgresServerSmokeTest.cpp LIBS PkgConfig::PQ)
