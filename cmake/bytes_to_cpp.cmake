# Writes the bytes of INPUT as `extern const unsigned char SYMBOL[]` into OUTPUT; with
# TERMINATE set, a NUL follows them, for text that is read as a C string.
file(READ ${INPUT} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
if(TERMINATE)
  string(APPEND bytes "0x00,")
endif()
file(WRITE ${OUTPUT}
  "extern const unsigned char ${SYMBOL}[];\nconst unsigned char ${SYMBOL}[] = {${bytes}};\n")
