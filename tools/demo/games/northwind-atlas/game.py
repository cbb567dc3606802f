#!/usr/bin/python3
"""Northwind Atlas: chart the northern isles. Its large region files come with the download."""
import pathlib
import random
import tkinter as tk

WIDTH, HEIGHT = 720, 480
HERE = pathlib.Path(__file__).resolve().parent


class Atlas:
    def __init__(self, root):
        self.root = root
        regions = sorted((HERE / "assets").glob("*.pak"))
        size = sum(region.stat().st_size for region in regions)
        self.canvas = tk.Canvas(root, width=WIDTH, height=HEIGHT, bg="#0d2b45", highlightthickness=0)
        self.canvas.pack()
        self.canvas.create_text(12, 12, anchor="nw", fill="#e0f2f1", font=("Sans", 13),
                                text=f"{len(regions)} regions, {size / 1e6:.0f} MB of charts")
        self.status = self.canvas.create_text(12, HEIGHT - 12, anchor="sw", fill="#9fd3c7", font=("Sans", 13))
        self.charted = 0
        self.isles = []
        seeds = random.Random(len(regions))
        for _ in range(max(len(regions), 6)):
            x, y = seeds.randrange(60, WIDTH - 60), seeds.randrange(60, HEIGHT - 60)
            r = seeds.randrange(14, 40)
            isle = self.canvas.create_oval(x - r, y - r * 0.7, x + r, y + r * 0.7, fill="#34495e", outline="#5d7b91")
            self.canvas.tag_bind(isle, "<Button-1>", lambda _event, isle=isle: self.chart(isle))
            self.isles.append(isle)
        self.show()

    def chart(self, isle):
        if self.canvas.itemcget(isle, "fill") == "#e9c46a":
            return
        self.canvas.itemconfigure(isle, fill="#e9c46a", outline="#f4a261")
        self.charted += 1
        self.show()

    def show(self):
        left = len(self.isles) - self.charted
        text = f"Isles left to chart: {left}" if left else "Every isle is charted. Safe sailing!"
        self.canvas.itemconfigure(self.status, text=text)


root = tk.Tk()
root.title("Northwind Atlas")
root.resizable(False, False)
Atlas(root)
root.mainloop()
