#!/usr/bin/python3
"""Lantern Drift: catch the lanterns before they drift off the top of the night sky."""
import random
import tkinter as tk

WIDTH, HEIGHT, ROUND_SECONDS = 640, 480, 45


class Game:
    def __init__(self, root):
        self.root = root
        self.canvas = tk.Canvas(root, width=WIDTH, height=HEIGHT, bg="#0b1026", highlightthickness=0)
        self.canvas.pack()
        self.score = 0
        self.left = ROUND_SECONDS
        self.lanterns = {}
        self.status = self.canvas.create_text(12, 12, anchor="nw", fill="#f4e3b5", font=("Sans", 14))
        for _ in range(60):
            x, y = random.randrange(WIDTH), random.randrange(HEIGHT)
            self.canvas.create_oval(x, y, x + 2, y + 2, fill="#ffffff", outline="")
        self.canvas.bind("<Button-1>", self.click)
        self.tick()
        self.countdown()

    def spawn(self):
        x = random.randrange(30, WIDTH - 30)
        body = self.canvas.create_oval(x - 16, HEIGHT, x + 16, HEIGHT + 40, fill="#ffb347", outline="#ffd58a", width=2)
        self.lanterns[body] = random.uniform(1.2, 3.2)

    def click(self, event):
        for body in self.canvas.find_overlapping(event.x - 4, event.y - 4, event.x + 4, event.y + 4):
            if body in self.lanterns:
                del self.lanterns[body]
                self.canvas.delete(body)
                self.score += 1

    def tick(self):
        if self.left <= 0:
            return
        if random.random() < 0.08:
            self.spawn()
        for body, speed in list(self.lanterns.items()):
            self.canvas.move(body, random.uniform(-0.8, 0.8), -speed)
            if self.canvas.coords(body)[3] < 0:
                del self.lanterns[body]
                self.canvas.delete(body)
        self.canvas.itemconfigure(self.status, text=f"Lanterns caught: {self.score}    Time: {self.left}s")
        self.root.after(30, self.tick)

    def countdown(self):
        self.left -= 1
        if self.left > 0:
            self.root.after(1000, self.countdown)
        else:
            self.canvas.create_text(WIDTH / 2, HEIGHT / 2, fill="#f4e3b5", font=("Sans", 26),
                                    text=f"The night is over.\nYou caught {self.score} lanterns.", justify="center")


root = tk.Tk()
root.title("Lantern Drift")
root.resizable(False, False)
Game(root)
root.mainloop()
