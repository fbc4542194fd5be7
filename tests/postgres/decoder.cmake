# Value decoder: fixture tables and text routines, the server as an outside
# oracle, and the same tables plus a fuzz loop under the sanitizers.

# The fixture tables are data: compiled once for the four programs, and
# lightly optimised, as optimising their initialisers takes longer than
# compiling a whole test program.
add_library(decoder_fixtures OBJECT DecoderFixtures.cpp)
target_include_directories(decoder_fixtures PRIVATE ${PROJECT_SOURCE_DIR}/kit)
target_link_libraries(decoder_fixtures PRIVATE Qt6::Core)
target_compile_options(decoder_fixtures PRIVATE -O1)

varn_add_test(pg_value_decoder_test LABELS postgres
  SOURCES $<TARGET_OBJECTS:decoder_fixtures> PGTextFormatsTest.cpp PGValueDecoderTest.cpp)

varn_add_test(pg_result_pages_test LABELS postgres
  SOURCES $<TARGET_OBJECTS:decoder_fixtures> ResultPagesTest.cpp)

varn_add_test(pg_value_decoder_server_test LABELS "postgres;server"
  SOURCES $<TARGET_OBJECTS:decoder_fixtures> PGValueDecoderServerTest.cpp LIBS PkgConfig::PQ)

# The sanitizers need the decoder and everything it runs compiled with them,
# so this program builds the core and decoder sources itself instead of
# linking VarnKit; -O1, as is usual under the sanitizers, halves that work.
file(GLOB decoder_sanitized_core CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/kit/core/*.cpp)
add_executable(pg_value_decoder_sanitized_test
  ${decoder_sanitized_core}
  ${PROJECT_SOURCE_DIR}/kit/postgres/PGTextFormats.cpp
  ${PROJECT_SOURCE_DIR}/kit/postgres/PGValueDecoder.cpp
  ${PROJECT_SOURCE_DIR}/kit/postgres/PGColumnWriter.cpp
  $<TARGET_OBJECTS:decoder_fixtures>
  PGTextFormatsTest.cpp PGValueDecoderTest.cpp PGValueDecoderFuzzTest.cpp ResultPagesTest.cpp)
target_include_directories(pg_value_decoder_sanitized_test PRIVATE
  ${PROJECT_SOURCE_DIR}/kit ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests/support)
target_compile_options(pg_value_decoder_sanitized_test PRIVATE
  -O1 -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
target_link_options(pg_value_decoder_sanitized_test PRIVATE -fsanitize=address,undefined)
target_link_libraries(pg_value_decoder_sanitized_test PRIVATE
  Qt6::Core PkgConfig::PQ GTest::gtest GTest::gtest_main)
# The fuzz run over the test cluster's own catalog needs the server.
gtest_discover_tests(pg_value_decoder_sanitized_test
  TEST_PREFIX "sanitized."
  TEST_FILTER "-*Server*"
  PROPERTIES LABELS "postgres"
  DISCOVERY_TIMEOUT 60)
gtest_discover_tests(pg_value_decoder_sanitized_test
  TEST_PREFIX "sanitized."
  TEST_FILTER "*Server*"
  TEST_LIST pg_value_decoder_sanitized_server_TESTS
  DISCOVERY_TIMEOUT 60)
varn_label_discovered_tests(pg_value_decoder_sanitized_server_TESTS "postgres;server")
