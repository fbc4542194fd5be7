# The database session: translation and text helpers on their own, and the
# session against the PostgreSQL test server.
varn_add_test(postgres_session_text LABELS postgres
  SOURCES SessionTranslationTest.cpp)
varn_add_test(postgres_session LABELS postgres server
  SOURCES PostgresSessionTest.cpp SessionConnectTest.cpp SessionStreamTest.cpp SessionCopyOutTest.cpp LIBS PkgConfig::PQ)
varn_add_test(postgres_session_quit LABELS postgres server
  SOURCES SessionQuitTest.cpp)
