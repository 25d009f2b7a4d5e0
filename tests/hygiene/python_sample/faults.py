"""Faults Ruff names: an unused import and a list default shared by every call."""

import os


def remember(item, seen=[]):
    seen.append(item)
    return seen
