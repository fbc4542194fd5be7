# The transaction batch and the pipeline against the PostgreSQL test server,
# and the statements it sends, seen through the fake session.
varn_add_test(postgres_transaction_batch LABELS postgres server
  SOURCES TransactionBatchTest.cpp)
varn_add_test(postgres_transaction_batch_fake LABELS postgres
  SOURCES ${PROJECT_SOURCE_DIR}/tests/support/FakeSession.cpp TransactionBatchFakeTest.cpp)
varn_add_test(postgres_local_settings LABELS postgres server SOURCES LocalSettingsTest.cpp)
