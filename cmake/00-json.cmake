# JSON forms: the one writer of the program's own JSON texts.
add_library(drovale_json STATIC backend/json/writer.cpp backend/json/reader.cpp)
target_link_libraries(drovale_json PUBLIC drovale_common drovale_text Boost::json)
drovale_test(json_writer_test SOURCES tests/unit/json_writer_test.cpp LIBS drovale_json)
