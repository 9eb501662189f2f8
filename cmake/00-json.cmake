# backend/json: JSON forms, the one writer (and reader) of the program's own JSON texts.
add_library(drovale_json STATIC backend/json/writer.cpp backend/json/reader.cpp)
# Strings are written through the one UTF-8 decoder step of backend/text.
target_link_libraries(drovale_json PUBLIC drovale_common drovale_text Boost::json)
drovale_test(json_writer_test SOURCES tests/unit/json_writer_test.cpp LIBS drovale_json)
