#!/usr/bin/python3
"""Marlow Harbour: match the harbour's flags in pairs. The client hands it an online ticket at launch."""
import os
import random
import tkinter as tk

COLOURS = ["#e63946", "#f4a261", "#2a9d8f", "#264653", "#e9c46a", "#8ab17d", "#6d597a", "#457b9d"]


class Game:
    def __init__(self, root):
        self.root = root
        name = os.environ.get("TOLVANE_MARLOW_NAME")
        online = f"Online as {name}" if name and os.environ.get("TOLVANE_MARLOW_SESSION") else "Offline"
        tk.Label(root, text=online, font=("Sans", 12), bg="#1d3557", fg="#f1faee").pack(fill="x")
        self.board = tk.Frame(root, bg="#1d3557")
        self.board.pack(padx=12, pady=12)
        self.status = tk.Label(root, font=("Sans", 12), bg="#1d3557", fg="#a8dadc")
        self.status.pack(fill="x", pady=(0, 8))
        colours = COLOURS * 2
        random.shuffle(colours)
        self.cards = []
        for index, colour in enumerate(colours):
            button = tk.Button(self.board, width=6, height=3, bg="#a8dadc", activebackground="#a8dadc",
                               command=lambda i=index: self.turn(i))
            button.grid(row=index // 4, column=index % 4, padx=4, pady=4)
            self.cards.append({"button": button, "colour": colour, "done": False})
        self.open = []
        self.moves = 0
        self.update_status()

    def update_status(self):
        left = sum(not card["done"] for card in self.cards) // 2
        self.status.configure(text=f"Moves: {self.moves}    Pairs left: {left}" if left else
                              f"Harbour sorted in {self.moves} moves!")

    def turn(self, index):
        card = self.cards[index]
        if card["done"] or index in self.open or len(self.open) == 2:
            return
        card["button"].configure(bg=card["colour"], activebackground=card["colour"])
        self.open.append(index)
        if len(self.open) == 2:
            self.moves += 1
            self.root.after(600, self.settle)

    def settle(self):
        first, second = (self.cards[i] for i in self.open)
        if first["colour"] == second["colour"]:
            first["done"] = second["done"] = True
        else:
            for card in (first, second):
                card["button"].configure(bg="#a8dadc", activebackground="#a8dadc")
        self.open = []
        self.update_status()


root = tk.Tk()
root.title("Marlow Harbour")
root.configure(bg="#1d3557")
root.resizable(False, False)
Game(root)
root.mainloop()
