# The database session: translation and text helpers on their own, and the
# session against the PostgreSQL test server.
varn_add_test(postgres_session_text LABELS postgres
  SOURCES SessionTranslationTest.cpp)
varn_add_test(postgres_session LABELS postgres server
  SOURCES PostgresSessionTest.cpp SessionConnectTest.cpp SessionStreamTest.cpp SessionCopyOutTest.cpp LIBS PkgConfig::PQ)
# The benchmarks' connection lender is checked here; the program has none.
target_include_directories(postgres_session PRIVATE ${PROJECT_SOURCE_DIR}/bench/support)
varn_add_test(postgres_session_quit LABELS postgres server
  SOURCES SessionQuitTest.cpp)
# Answers in TLS records larger than libpq reads at once, through a TLS proxy.
varn_add_test(postgres_session_tls_records LABELS postgres server
  SOURCES SessionTlsRecordsTest.cpp LIBS OpenSSL::SSL)
