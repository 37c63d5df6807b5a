# cmake -DIN=<file> -DOUT=<file.gz> -P gzip_file.cmake: writes IN as one raw
# gzip stream.
get_filename_component(_dir ${OUT} DIRECTORY)
file(MAKE_DIRECTORY ${_dir})
file(ARCHIVE_CREATE OUTPUT ${OUT}.tmp PATHS ${IN} FORMAT raw COMPRESSION GZip)
file(RENAME ${OUT}.tmp ${OUT})
