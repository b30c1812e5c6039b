# Precompiled headers: the standard library, GoogleTest and the common Qt headers are parsed once
# per set of compile flags instead of once per source file. nlohmann-json stays out: a header in
# the set costs every file that loads it, and it would cost about a second each in the many
# files that never use json.
#
# GCC only uses a precompiled header built with the same -O level, -fsanitize and -fPIC flags,
# so each flag set has a donor target (an empty object library with exactly those flags) and
# every matching target reuses its header. A define the donor has (QT_GUI_LIB, say) must be set
# for the user too, and a donor built with -Wpedantic serves files built without it but not the
# other way round; -Winvalid-pch tells when a header is not used.
option(QM_PCH "Use precompiled headers" ON)
option(QM_UNITY "Compile each library's sources in batches (unity build)" ON)

find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Qml Quick QuickControls2)

set(QM_PCH_STD
  <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <cstdio> <cstring> <deque> <filesystem>
  <fstream> <functional> <limits> <map> <memory> <mutex> <optional> <random> <set> <span>
  <sstream> <stdexcept> <string> <string_view> <thread> <unordered_map> <utility> <vector>)
set(QM_PCH_QTCORE
  <QAbstractListModel> <QCoreApplication> <QDateTime> <QDir> <QElapsedTimer> <QFileInfo>
  <QFuture> <QList> <QLocale> <QObject> <QPointer> <QPromise> <QRegularExpression>
  <QString> <QStringList> <QThreadPool> <QTimer> <QUrl> <QVariant> <QVariantList> <QVariantMap>)
set(QM_PCH_QT ${QM_PCH_QTCORE} <QColor> <QImage> <QtQml/qqmlregistration.h>)
set(QM_PCH_TEST <gtest/gtest.h>)
# The window library: its own header set, since its C++ items and the code generated from its
# QML (every file includes qqmlprivate.h) use Qt Quick and Qml's private interface.
set(QM_PCH_VIEWS ${QM_PCH_STD} ${QM_PCH_QT} <QtQml/qqmlprivate.h> <QQmlEngine> <QQmlComponent>
  <QQuickItem> <QQuickWindow> <QQuickPaintedItem> <QPainter>)

set(QM_PCH_EMPTY_SOURCE ${CMAKE_BINARY_DIR}/qm_pch_donor.cpp)
file(CONFIGURE OUTPUT ${QM_PCH_EMPTY_SOURCE} CONTENT "// Compiled only to build precompiled headers.\n")

# qm_pch_donor(name HEADERS ... LIBS ...): the donor of one flag set.
function(qm_pch_donor name)
  if(NOT QM_PCH)
    return()
  endif()
  cmake_parse_arguments(D "" "" "HEADERS;LIBS" ${ARGN})
  add_library(${name} OBJECT ${QM_PCH_EMPTY_SOURCE})
  target_link_libraries(${name} PRIVATE ${D_LIBS})
  target_precompile_headers(${name} PRIVATE ${D_HEADERS})
endfunction()

# qm_use_pch(target donor)
function(qm_use_pch target donor)
  if(QM_PCH AND TARGET ${donor})
    target_precompile_headers(${target} REUSE_FROM ${donor})
  endif()
endfunction()

# Libraries and tools: -O2.
qm_pch_donor(qm_pch_lib HEADERS ${QM_PCH_STD} LIBS qm_warnings)
qm_pch_donor(qm_pch_qt HEADERS ${QM_PCH_STD} ${QM_PCH_QT}
  LIBS Qt6::Core Qt6::Gui Qt6::Qml qm_warnings)
qm_pch_donor(qm_pch_views HEADERS ${QM_PCH_VIEWS}
  LIBS Qt6::Core Qt6::Gui Qt6::Qml Qt6::Quick Qt6::QuickControls2 qm_warnings)
# Tests: -O1.
qm_pch_donor(qm_pch_test HEADERS ${QM_PCH_STD} ${QM_PCH_TEST}
  LIBS GTest::gtest qm_warnings qm_test_flags)
qm_pch_donor(qm_pch_qttest HEADERS ${QM_PCH_STD} ${QM_PCH_QT} ${QM_PCH_TEST}
  LIBS Qt6::Core Qt6::Gui Qt6::Qml GTest::gtest qm_warnings qm_test_flags)
# Sanitizer builds: -O1 -fsanitize. Each library donor above has a twin named <donor>_asan, which
# the sanitizer copy of a library takes (qm_use_pch(target <donor>${v})). The tests' own code is
# compiled once, without the sanitizers (see QmTests.cmake).
if(QM_SANITIZERS)
  qm_pch_donor(qm_pch_lib_asan HEADERS ${QM_PCH_STD} LIBS qm_warnings qm_sanitize)
  qm_pch_donor(qm_pch_qt_asan HEADERS ${QM_PCH_STD} ${QM_PCH_QT}
    LIBS Qt6::Core Qt6::Gui Qt6::Qml qm_warnings qm_sanitize)
  qm_pch_donor(qm_pch_views_asan HEADERS ${QM_PCH_VIEWS}
    LIBS Qt6::Core Qt6::Gui Qt6::Qml Qt6::Quick Qt6::QuickControls2 qm_warnings qm_sanitize)
endif()

# qm_unity(target...): compile the target's sources in batches of eight, so the headers they share
# are parsed and their inline code generated once per batch. Names in a .cpp's anonymous
# namespace must therefore be unique within its library: a clash shows as a redefinition in
# Unity/unity_N_cxx.cxx naming both files. Sources with compile options of their own are
# compiled alone.
function(qm_unity)
  if(QM_UNITY)
    set_target_properties(${ARGN} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
endfunction()
