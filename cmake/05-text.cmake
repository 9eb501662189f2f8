# backend/text: the small text jobs every unit shares.
# UTF-8 decoding, white space, decimal integers, numbers as text, and the case forms of letters
# (the program's own table; its test holds it to ICU).
add_library(drovale_text STATIC backend/text/utf8.cpp backend/text/space.cpp backend/text/integer.cpp
  backend/text/number.cpp backend/text/case_map.cpp)
target_link_libraries(drovale_text PUBLIC drovale_common)
drovale_test(utf8_test SOURCES tests/unit/utf8_test.cpp LIBS drovale_text)
drovale_test(space_test SOURCES tests/unit/space_test.cpp LIBS drovale_text)
drovale_test(integer_test SOURCES tests/unit/integer_test.cpp LIBS drovale_text)
drovale_test(number_test SOURCES tests/unit/number_test.cpp LIBS drovale_text)
drovale_test(case_map_test SOURCES tests/unit/case_map_test.cpp LIBS drovale_text)
if(NOT WIN32)
  target_link_libraries(case_map_test PRIVATE ICU::uc)
endif()
