varn_add_test(data_sqlbuild_test LABELS data SOURCES
  StatementSplitterTest.cpp
  TypeCastTest.cpp
  BrowseSQLTest.cpp
  FilterBuilderTest.cpp
  MutationSQLTest.cpp
  RowIdentityTest.cpp)

# Runs the generated statements on the test cluster through the session.
varn_add_test(data_sqlbuild_server_test LABELS "data;server" SOURCES SQLBuildServerTest.cpp LIBS PkgConfig::PQ)
