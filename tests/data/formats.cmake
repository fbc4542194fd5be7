# CSV reading, export writing, clipboard renderings, JSON and vector values.
varn_add_test(data_formats_test LABELS data
  SOURCES CSVReaderTest.cpp ExportWriterTest.cpp CopyRenderingTest.cpp JsonNodeTest.cpp VectorValueTest.cpp)
# The reader against PostgreSQL's CSV parser, and exports loaded back.
varn_add_test(data_formats_server_test LABELS "data;server"
  SOURCES FormatsServerTest.cpp LIBS PkgConfig::PQ)
