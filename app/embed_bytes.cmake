# Writes the bytes of INPUT as the C array kPixquillIconPng into OUTPUT.
file(READ ${INPUT} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n    " bytes "${bytes}")
file(WRITE ${OUTPUT} "// Generated from the project's 48 x 48 icon; do not edit.\n#pragma once\nstatic const unsigned char kPixquillIconPng[] = {\n    ${bytes}\n};\n")
