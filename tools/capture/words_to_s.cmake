# cmake -DIN=<words.bin> -DOUT=<file.s> -P words_to_s.cmake
# Our DSP program's words as 68020 data for the default program's upload. The
# labels start with "data_" so the 68020 translator takes none as code.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" len)
math(EXPR rem "${len} % 4")
if(len EQUAL 0 OR NOT rem EQUAL 0)
  message(FATAL_ERROR "${IN}: not a whole number of 16-bit words")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f][0-9a-f][0-9a-f])" "        .word   0x\\1\n" words "${hex}")
file(WRITE ${OUT} "| Generated from ${IN}.\n        .text\n        .balign 2\n        .globl  data_dsp_upload, data_dsp_upload_end\ndata_dsp_upload:\n${words}data_dsp_upload_end:\n")
