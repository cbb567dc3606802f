#!/usr/bin/python3
"""Beacon Tales: short stories of the lighthouse keepers, told by Beacon Runtime."""

TITLE = "Beacon Tales"
PAGES = [
    "The lamp at Skerry Point had not gone out in ninety years.",
    "On the night of the great fog, the keeper heard a bell where no bell should be.",
    "She lit a second lamp, and a small boat found its way home.",
    "They say the bell still rings on foggy nights, and the keepers still answer.",
]

if __name__ == "__main__":
    print("Beacon Tales is told by Beacon Runtime: launch it from Pellum.")
