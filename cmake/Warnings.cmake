# Warnings are on everywhere; the driver must build without any (it adds -Werror itself).
set(VQX_WARNING_FLAGS -Wall -Wextra)
add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:${VQX_WARNING_FLAGS}>")
