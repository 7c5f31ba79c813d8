// Headers that most test files include, compiled once and shared by every test executable.
#pragma once

#include "marivelt_pch.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
