# The name prefix and the key salt shared by the client and its servers.
#
# Neither value is compiled in as plain data: the generated source holds each
# one split into two XOR tables, a random mask and the value XOR the mask, and
# the code rebuilds the value at run time. The masks and a generated salt are
# kept in QRPC_SECRET_DIR (default: inside the build tree), so every binary
# built in one tree agrees, and so do trees configured with the same directory.

# The default prefix is public: the protocol's document names it.
set(_qrpc_default_name_prefix "Local\\qiv_rpc_shared_memory_section_prefix_")
set(QRPC_NAME_PREFIX "${_qrpc_default_name_prefix}" CACHE STRING
    "Prefix of every section name: exactly 43 UTF-16 units, shared with the servers")
set(QRPC_KEY_SALT "" CACHE STRING
    "Key salt as 64 hex digits, shared with the servers (empty: QRPC_KEY_SALT_FILE or a generated salt)")
set(QRPC_KEY_SALT_FILE "" CACHE FILEPATH "File that holds the key salt as 64 hex digits")
mark_as_advanced(QRPC_KEY_SALT)

set(QRPC_SECRET_DIR "${CMAKE_BINARY_DIR}/qrpc_secrets" CACHE PATH
    "Directory that keeps the generated key salt and the masks, shared by trees that must agree")
set(_qrpc_secret_dir "${QRPC_SECRET_DIR}")
# This tree's own files: a scratch file and the salt in effect.
set(_qrpc_tree_secret_dir "${CMAKE_BINARY_DIR}/qrpc_secrets")
file(MAKE_DIRECTORY "${_qrpc_secret_dir}" "${_qrpc_tree_secret_dir}")

# Decodes the UTF-8 text `text` into a list of UTF-16 code units (decimal).
function(_qrpc_utf16_units text out)
  file(WRITE "${_qrpc_tree_secret_dir}/prefix.tmp" "${text}")
  file(READ "${_qrpc_tree_secret_dir}/prefix.tmp" hex HEX)
  file(REMOVE "${_qrpc_tree_secret_dir}/prefix.tmp")
  string(LENGTH "${hex}" hex_len)
  set(units "")
  set(i 0)
  while(i LESS hex_len)
    string(SUBSTRING "${hex}" ${i} 2 b)
    math(EXPR b "0x${b}")
    math(EXPR i "${i} + 2")
    if(b LESS 128)
      set(cp ${b})
      set(more 0)
    elseif(b GREATER_EQUAL 240)
      math(EXPR cp "${b} & 7")
      set(more 3)
    elseif(b GREATER_EQUAL 224)
      math(EXPR cp "${b} & 15")
      set(more 2)
    else()
      math(EXPR cp "${b} & 31")
      set(more 1)
    endif()
    foreach(k RANGE 1 ${more})
      if(more EQUAL 0)
        break()
      endif()
      string(SUBSTRING "${hex}" ${i} 2 c)
      math(EXPR i "${i} + 2")
      math(EXPR cp "(${cp} << 6) | (0x${c} & 63)")
    endforeach()
    if(cp GREATER 65535)
      math(EXPR hi "0xD800 + ((${cp} - 0x10000) >> 10)")
      math(EXPR lo "0xDC00 + ((${cp} - 0x10000) & 1023)")
      list(APPEND units ${hi} ${lo})
    else()
      list(APPEND units ${cp})
    endif()
  endwhile()
  set(${out} "${units}" PARENT_SCOPE)
endfunction()

# Returns a seed for string(RANDOM) that nothing run before this configure
# fixed: a hash of 16 bytes of the system's random source where the host has
# one, this process's ID where /proc shows it, the time to the microsecond,
# `name`, so that two values of one configure differ, and a draw from CMake's
# random state.
#
# CMake keeps one random state for all that it runs and seeds it once, from
# the system's random source, or from the time and its process ID where it has
# none, unless a parent project or a toolchain file gave a RANDOM_SEED first:
# after string(RANDOM RANDOM_SEED 42 ...) every configure would draw the same
# bytes. The draw brings CMake's own seed in where nothing fixed it, the only
# random source here on a host without /dev/urandom, such as Windows.
function(_qrpc_random_seed name out)
  set(sources "${name}")
  if(EXISTS /dev/urandom)
    file(READ /dev/urandom bytes LIMIT 16 HEX)
    list(APPEND sources "${bytes}")
  endif()
  if(EXISTS /proc/self/stat)
    # The first field is the ID of the process that reads it.
    file(READ /proc/self/stat stat LIMIT 16)
    string(REGEX MATCH "^[0-9]+" pid "${stat}")
    list(APPEND sources "${pid}")
  endif()
  string(TIMESTAMP now "%s%f" UTC)
  string(RANDOM LENGTH 16 draw)
  list(APPEND sources "${now}" "${draw}")
  string(SHA256 hash "${sources}")
  string(SUBSTRING "${hash}" 0 8 digits)
  # RANDOM_SEED reads a signed 32-bit integer.
  math(EXPR seed "0x${digits} & 0x7FFFFFFF")
  set(${out} ${seed} PARENT_SCOPE)
endfunction()

# Returns `count` random bytes as hex digits, kept in the secret directory
# under `name`, a file that joins QRPC_PRIVATE_FILES.
#
# One 31-bit seed gives all the bytes of a value, so they are not
# cryptographic; they need not be. The masks and a generated salt only have
# to differ from build to build, to keep builds apart and the plain values out
# of the binaries; the salt is a setting that clients and servers share, not
# a secret from anyone who reads this code or a binary.
function(_qrpc_kept_random name count out)
  set(path "${_qrpc_secret_dir}/${name}")
  if(NOT EXISTS "${path}")
    math(EXPR digits "${count} * 2")
    _qrpc_random_seed("${name}" seed)
    string(RANDOM LENGTH ${digits} ALPHABET 0123456789abcdef RANDOM_SEED ${seed} bytes)
    file(WRITE "${path}" "${bytes}")
    file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE)
  endif()
  file(READ "${path}" bytes)
  string(STRIP "${bytes}" bytes)
  set(${out} "${bytes}" PARENT_SCOPE)
  set_property(GLOBAL APPEND PROPERTY _qrpc_kept_files "${path}")
endfunction()

_qrpc_utf16_units("${QRPC_NAME_PREFIX}" _qrpc_prefix_units)
list(LENGTH _qrpc_prefix_units _qrpc_prefix_len)
if(NOT _qrpc_prefix_len EQUAL 43)
  message(FATAL_ERROR "QRPC_NAME_PREFIX must be exactly 43 UTF-16 units; \"${QRPC_NAME_PREFIX}\" has ${_qrpc_prefix_len}")
endif()

if(NOT QRPC_KEY_SALT STREQUAL "")
  set(_qrpc_salt "${QRPC_KEY_SALT}")
  set(_qrpc_salt_origin "QRPC_KEY_SALT")
elseif(NOT QRPC_KEY_SALT_FILE STREQUAL "")
  if(NOT EXISTS "${QRPC_KEY_SALT_FILE}")
    message(FATAL_ERROR "QRPC_KEY_SALT_FILE: no such file: ${QRPC_KEY_SALT_FILE}")
  endif()
  file(READ "${QRPC_KEY_SALT_FILE}" _qrpc_salt)
  set(_qrpc_salt_origin "${QRPC_KEY_SALT_FILE}")
else()
  set(_qrpc_salt_file "${_qrpc_secret_dir}/key_salt.hex")
  if(NOT EXISTS "${_qrpc_salt_file}")
    message(STATUS "qrpc: no key salt given; generated a random one in ${_qrpc_salt_file}")
  else()
    message(STATUS "qrpc: using the generated key salt in ${_qrpc_salt_file}")
  endif()
  _qrpc_kept_random(key_salt.hex 32 _qrpc_salt)
  set(_qrpc_salt_origin "${_qrpc_salt_file}")
endif()
string(STRIP "${_qrpc_salt}" _qrpc_salt)
if(NOT _qrpc_salt MATCHES "^[0-9a-fA-F]+$")
  message(FATAL_ERROR "The key salt from ${_qrpc_salt_origin} must be 64 hex digits")
endif()
string(LENGTH "${_qrpc_salt}" _qrpc_salt_len)
if(NOT _qrpc_salt_len EQUAL 64)
  message(FATAL_ERROR "The key salt from ${_qrpc_salt_origin} must be 64 hex digits, not ${_qrpc_salt_len}")
endif()
string(TOLOWER "${_qrpc_salt}" _qrpc_salt)

_qrpc_kept_random(prefix_mask.hex 86 _qrpc_prefix_mask)
_qrpc_kept_random(salt_mask.hex 32 _qrpc_salt_mask)

set(_qrpc_prefix_a "")
set(_qrpc_prefix_b "")
set(_qrpc_index 0)
foreach(unit IN LISTS _qrpc_prefix_units)
  math(EXPR pos "${_qrpc_index} * 4")
  string(SUBSTRING "${_qrpc_prefix_mask}" ${pos} 4 m)
  math(EXPR b "${unit} ^ 0x${m}" OUTPUT_FORMAT HEXADECIMAL)
  string(APPEND _qrpc_prefix_a "0x${m}, ")
  string(APPEND _qrpc_prefix_b "${b}, ")
  math(EXPR _qrpc_index "${_qrpc_index} + 1")
endforeach()

set(_qrpc_salt_a "")
set(_qrpc_salt_b "")
foreach(i RANGE 0 31)
  math(EXPR pos "${i} * 2")
  string(SUBSTRING "${_qrpc_salt_mask}" ${pos} 2 m)
  string(SUBSTRING "${_qrpc_salt}" ${pos} 2 s)
  math(EXPR b "0x${s} ^ 0x${m}" OUTPUT_FORMAT HEXADECIMAL)
  string(APPEND _qrpc_salt_a "0x${m}, ")
  string(APPEND _qrpc_salt_b "${b}, ")
endforeach()

set(QRPC_SECRET_TABLES_SOURCE "${CMAKE_BINARY_DIR}/generated/secret_tables.cpp")
file(CONFIGURE OUTPUT "${QRPC_SECRET_TABLES_SOURCE}" CONTENT [[
// Generated at configure time; do not edit.
#include "protocol/secret_tables.h"

namespace qrpc::detail {

const volatile std::uint16_t name_prefix_table_a[name_prefix_units] = {@_qrpc_prefix_a@};
const volatile std::uint16_t name_prefix_table_b[name_prefix_units] = {@_qrpc_prefix_b@};
const volatile std::uint8_t key_salt_table_a[key_salt_bytes] = {@_qrpc_salt_a@};
const volatile std::uint8_t key_salt_table_b[key_salt_bytes] = {@_qrpc_salt_b@};

}  // namespace qrpc::detail
]] @ONLY)
# Both values XOR back out of the tables: readable by its owner only, like the
# settings in the secret directory.
file(CHMOD "${QRPC_SECRET_TABLES_SOURCE}" PERMISSIONS OWNER_READ OWNER_WRITE)

# For the test that looks for the plain values in the built binaries; the salt
# file is readable by its owner only, like the generated salt.
set(QRPC_EFFECTIVE_SALT_FILE "${_qrpc_tree_secret_dir}/effective_salt.hex")
file(CONFIGURE OUTPUT "${QRPC_EFFECTIVE_SALT_FILE}" CONTENT "${_qrpc_salt}")
file(CHMOD "${QRPC_EFFECTIVE_SALT_FILE}" PERMISSIONS OWNER_READ OWNER_WRITE)
set(QRPC_PREFIX_UNITS "${_qrpc_prefix_units}")
if(QRPC_NAME_PREFIX STREQUAL _qrpc_default_name_prefix)
  set(QRPC_NAME_PREFIX_PUBLIC ON)
else()
  set(QRPC_NAME_PREFIX_PUBLIC OFF)
endif()
# The files of this configure that only their owner may read.
get_property(QRPC_PRIVATE_FILES GLOBAL PROPERTY _qrpc_kept_files)
list(APPEND QRPC_PRIVATE_FILES "${QRPC_SECRET_TABLES_SOURCE}" "${QRPC_EFFECTIVE_SALT_FILE}")

# The settings fingerprint: the first 16 hex digits of a SHA-256 over a fixed
# label, the prefix and the salt. Builds of the same settings show the same
# one, others almost surely another, and it gives away neither value.
string(SHA256 _qrpc_fingerprint "qrpc_client settings fingerprint\n${QRPC_NAME_PREFIX}\n${_qrpc_salt}")
string(SUBSTRING "${_qrpc_fingerprint}" 0 16 QRPC_SETTINGS_FINGERPRINT)
