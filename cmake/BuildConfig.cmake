# Build defaults of the deployment settings. Every value can be overridden per user in
# registry.ini (section [deploy]); tests point them at loopback fakes there, and
# ./scripts/run.sh at the local service (vello-cloud). No default names a host: a build
# without a configured deployment says so on its sign-in screen and sends nothing anywhere.
# A build folder configured while the defaults still named outside hosts keeps them in its cache:
# those values (and only those) are cleared.
foreach(_old
    "VELLO_API_BASE=https://api.vello.app" "VELLO_SHARE_API_BASE=https://share-api.vello.app"
    "VELLO_SHARE_SITE_BASE=https://share.vello.app" "VELLO_ANALYTICS_BASE=https://stats.vello.app"
    "VELLO_WECHAT_ADDRESS=https://open.weixin.qq.com" "VELLO_APPLE_AUTH_ADDRESS=https://appleid.apple.com"
    "VELLO_PRIVACY_PAGE=https://vello.app/privacy/" "VELLO_WEBSITE=https://vello.app")
  string(REPLACE "=" ";" _pair "${_old}")
  list(GET _pair 0 _var)
  list(GET _pair 1 _value)
  if(DEFINED CACHE{${_var}} AND "$CACHE{${_var}}" STREQUAL "${_value}")
    unset(${_var} CACHE)
  endif()
endforeach()
set(VELLO_API_BASE "" CACHE STRING "Cloud API base address")
set(VELLO_SHARE_API_BASE "" CACHE STRING "Sharing API base address")
set(VELLO_SHARE_SITE_BASE "" CACHE STRING "Sharing site base address")
set(VELLO_ANALYTICS_BASE "" CACHE STRING "Analytics (Countly) base address")
set(VELLO_ANALYTICS_KEY_DEBUG "0000000000000000000000000000000000000000" CACHE STRING "Analytics key of debug builds")
set(VELLO_ANALYTICS_KEY_RELEASE "1111111111111111111111111111111111111111" CACHE STRING "Analytics key of release builds")
set(VELLO_WECHAT_ADDRESS "" CACHE STRING "WeChat open-platform address")
set(VELLO_WECHAT_APPID "" CACHE STRING "WeChat application id")
set(VELLO_APPLE_AUTH_ADDRESS "" CACHE STRING "Apple authorisation address")
set(VELLO_APPLE_SERVICE_ID "" CACHE STRING "Apple service id")
set(VELLO_PRIVACY_PAGE "" CACHE STRING "Privacy page")
set(VELLO_WEBSITE "" CACHE STRING "Product web site")
set(VELLO_UPDATER_COMMAND "" CACHE STRING "Updater command (empty: no updater)")
set(VELLO_DB_KEY "6B1F7C2E-3A9D-4E58-8C71-0D2F4B6A9E35" CACHE STRING "Key of the local store")
set(VELLO_EXCHANGE_PASSWORD "7C2E94A1F05B3D68E1A47C9B2D06F53E" CACHE STRING "Password of .vello exchange files")
set(VELLO_CA_BUNDLE "" CACHE STRING "CA bundle for HTTPS (empty: the system's)")
set(VELLO_BETA_DATA_DIR "" CACHE STRING "Data folder of the older client (empty: none)")
set(VELLO_BETA_PROGRAM "" CACHE STRING "Migration program of the older client (empty: none)")
set(VELLO_CHROMIUM "/usr/bin/chromium" CACHE STRING "Chromium executable of the browser engine")
set(VELLO_CERTUTIL "/usr/bin/certutil" CACHE STRING "NSS certutil, which gives the CA bundle's authority to the browser engine")
set(VELLO_DEBUG_BUILD OFF CACHE BOOL "Debug build flag (chooses the analytics key)")

set(VELLO_BUILD_NUMBER ${PROJECT_VERSION_TWEAK})
set(VELLO_PRODUCT_VERSION ${PROJECT_VERSION})
if(VELLO_DEBUG_BUILD)
  set(VELLO_IS_DEBUG_BUILD true)
else()
  set(VELLO_IS_DEBUG_BUILD false)
endif()
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_config.h.in ${CMAKE_BINARY_DIR}/generated/build_config.h @ONLY)
