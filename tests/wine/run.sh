#!/usr/bin/env bash
# Placeholder until the Windows build lands.
echo "Windows tests skipped: not written yet"
