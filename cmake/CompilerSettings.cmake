# Warning and sanitizer flags shared by every target of the project, applied through one
# interface library so that third-party code found by find_package is left alone.
add_library(clockwarden_compile_options INTERFACE)
add_library(Clockwarden::CompileOptions ALIAS clockwarden_compile_options)

target_compile_options(clockwarden_compile_options INTERFACE -Wall -Wextra -Wpedantic)
target_compile_definitions(clockwarden_compile_options INTERFACE
    QT_NO_CAST_FROM_ASCII
    QT_NO_CAST_TO_ASCII
    QT_NO_URL_CAST_FROM_STRING
    QT_DISABLE_DEPRECATED_UP_TO=0x060400)

# lld links the many sanitized test programs in about half the time of the default linker. Its
# build ID is a 64-bit hash unless asked otherwise; the debug package is found by the build ID,
# which Debian makes a SHA-1 as the default linker does.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld CLOCKWARDEN_HAVE_LLD)
if(CLOCKWARDEN_HAVE_LLD)
    target_link_options(clockwarden_compile_options INTERFACE -fuse-ld=lld LINKER:--build-id=sha1)
endif()

if(CLOCKWARDEN_WERROR)
    target_compile_options(clockwarden_compile_options INTERFACE -Werror)
endif()

if(CLOCKWARDEN_SANITIZE)
    set(_cw_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_compile_options(clockwarden_compile_options INTERFACE ${_cw_sanitizers})
    target_link_options(clockwarden_compile_options INTERFACE ${_cw_sanitizers})
endif()

# Debian's hardening, as dpkg-buildflags gives it with bindnow (DEB_BUILD_MAINT_OPTIONS=
# hardening=+all) and as Debian's own Qt programs have it: the program parses answers from the
# network. PIE is the compiler's default here. _FORTIFY_SOURCE needs optimisation, so the Debug
# builds (the suite's among them) go without it; the rest holds for every build.
option(CLOCKWARDEN_HARDENING "Build with Debian's hardening flags" ON)
if(CLOCKWARDEN_HARDENING)
    target_compile_options(clockwarden_compile_options INTERFACE
        -fstack-protector-strong -Wformat -Werror=format-security)
    target_compile_definitions(clockwarden_compile_options INTERFACE
        $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
    target_link_options(clockwarden_compile_options INTERFACE LINKER:-z,relro LINKER:-z,now)
endif()
