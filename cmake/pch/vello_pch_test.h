// Test programs: the program's headers plus GoogleTest and QtTest.
#pragma once
#include "vello_pch_gui.h"

#include <QTest>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
