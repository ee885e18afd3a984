// The fuel profile's flame graph, run inside the SVG that fuel_profile.py
// writes: lays the frames out for the window's width, zooms into a clicked
// frame, highlights the frames a search finds and sums their fuel. The
// frames come in preorder, each with its depth, the fuel left of it (start)
// and its own fuel: a frame's descendants are the frames after it within
// its range, deeper. Fuel is counted in BigInt: it may exceed 2^53.
(function () {
  "use strict";
  const NS = "http://www.w3.org/2000/svg";
  const XHTML = "http://www.w3.org/1999/xhtml";
  const MARGIN = 10, MIN_ROW_HEIGHT = 18, TITLE_HEIGHT = 32, LEGEND_ROW_HEIGHT = 18, FOOTER_HEIGHT = 46;
  const MIN_WIDTH = 400, MIN_CUT = 6;
  // Rows this tall show the figures on a line of their own, under the name.
  const TWO_LINE_HEIGHT = 34, MAX_ROW_HEIGHT = 38;
  const svg = document.documentElement;
  const total = BigInt(svg.dataset.total);
  const rows = Number(svg.dataset.rows);
  const frames = Array.from(document.querySelectorAll("#frames > .frame"), (g) => ({
    g,
    rect: g.querySelector("rect"),
    text: g.querySelector("text"),
    figures: element("text", { class: "figures" }, g),
    depth: Number(g.dataset.depth),
    start: BigInt(g.dataset.start),
    fuel: BigInt(g.dataset.fuel),
    name: g.dataset.name,
    where: g.dataset.where || "",
    calls: g.dataset.calls,
    // The hover's lines but its figures: the full name and the location.
    searched: g.querySelector("title").textContent.split("\n").slice(0, -1).join("\n").toLowerCase(),
  }));
  let zoomed = frames[0];
  let top = 0, rowHeight = MIN_ROW_HEIGHT;

  function share(fuel) {
    return total ? (Number((fuel * 1000000n) / total) / 10000).toFixed(1) + "%" : "-";
  }

  function element(name, attributes, parent) {
    const node = document.createElementNS(NS, name);
    for (const [key, value] of Object.entries(attributes)) node.setAttribute(key, value);
    parent.appendChild(node);
    return node;
  }

  const probe = element("text", { x: -1000, y: -1000 }, svg);
  probe.textContent = "0".repeat(40);
  const charWidth = probe.getComputedTextLength() / 40 || 7.3;
  svg.removeChild(probe);

  function figuresOf(frame) {
    return [`${frame.fuel} fuel, ${share(frame.fuel)}`, share(frame.fuel)];
  }

  function tailsOf(frame) {
    const parts = frame.name.split("::");
    return parts.map((_, n) => parts.slice(n).join("::"));
  }

  function firstThatFits(texts, width) {
    const fits = Math.floor((width - 6) / charWidth);
    return texts.find((text) => text.length <= fits);
  }

  function cut(frame, width) {
    const fits = Math.floor((width - 6) / charWidth);
    return fits > MIN_CUT ? tailsOf(frame).pop().slice(0, fits - 1) + "\u2026" : "";
  }

  // One line: the same rule as the static layout's (fitted_label).
  function fittedLabel(frame, width) {
    const tails = tailsOf(frame);
    const [both, shareAlone] = figuresOf(frame);
    const labels = [...tails.map((tail) => `${tail} (${both})`), ...tails.map((tail) => `${tail} (${shareAlone})`)];
    return firstThatFits([...labels, ...tails], width) ?? cut(frame, width);
  }

  // Two lines: the name as long as it fits, and under it the figures.
  function fittedName(frame, width) {
    return firstThatFits(tailsOf(frame), width) ?? cut(frame, width);
  }

  function fittedFigures(frame, width) {
    return firstThatFits(figuresOf(frame), width) ?? "";
  }

  function contains(outer, inner) {
    return outer.start <= inner.start && inner.start + inner.fuel <= outer.start + outer.fuel;
  }

  function chartWidth() {
    return Math.max(window.innerWidth, MIN_WIDTH);
  }

  function layOutLegend(width) {
    let x = MARGIN, row = 0;
    for (const key of document.querySelectorAll("#legend > .key")) {
      const text = key.querySelector("text");
      const itemWidth = 18 + text.getComputedTextLength() + 16;
      if (x > MARGIN && x + itemWidth > width - MARGIN) { x = MARGIN; row += 1; }
      const y = TITLE_HEIGHT + row * LEGEND_ROW_HEIGHT;
      key.querySelector("rect").setAttribute("x", x);
      key.querySelector("rect").setAttribute("y", y);
      text.setAttribute("x", x + 18);
      text.setAttribute("y", y + 10);
      x += itemWidth;
    }
    return document.querySelector("#legend > .key") ? row + 1 : 0;
  }

  function layOut() {
    const width = chartWidth();
    top = TITLE_HEIGHT + layOutLegend(width) * LEGEND_ROW_HEIGHT + 8;
    // Rows as tall as the window has room for, within reason.
    const room = Math.floor((window.innerHeight - top - FOOTER_HEIGHT) / rows);
    rowHeight = Math.min(Math.max(room, MIN_ROW_HEIGHT), MAX_ROW_HEIGHT);
    const height = top + rows * rowHeight + FOOTER_HEIGHT;
    svg.setAttribute("width", width);
    svg.setAttribute("height", height);
    svg.setAttribute("viewBox", `0 0 ${width} ${height}`);
    controls.setAttribute("x", width - MARGIN - controls.getAttribute("width"));
    matched.setAttribute("y", top + rows * rowHeight + 16);
    details.setAttribute("y", top + rows * rowHeight + 36);
    if (!zoomed) return;
    const scale = (width - 2 * MARGIN) / Number(zoomed.fuel);
    for (const frame of frames) {
      let x, frameWidth;
      if (frame.depth <= zoomed.depth && contains(frame, zoomed)) {
        x = MARGIN;
        frameWidth = width - 2 * MARGIN;
      } else if (frame.depth > zoomed.depth && contains(zoomed, frame)) {
        x = MARGIN + Number(frame.start - zoomed.start) * scale;
        frameWidth = Number(frame.fuel) * scale;
      } else {
        frame.g.style.display = "none";
        continue;
      }
      const y = top + (rows - 1 - frame.depth) * rowHeight;
      frame.g.style.display = "";
      frame.g.classList.toggle("below", frame.depth < zoomed.depth);
      frame.rect.setAttribute("x", x.toFixed(2));
      frame.rect.setAttribute("y", y);
      frame.rect.setAttribute("width", frameWidth.toFixed(2));
      frame.rect.setAttribute("height", rowHeight - 1);
      const twoLines = rowHeight >= TWO_LINE_HEIGHT;
      frame.text.setAttribute("x", (x + 3).toFixed(2));
      frame.text.setAttribute("y", y + Math.round(rowHeight / 2) + (twoLines ? -3 : 4));
      frame.text.textContent = twoLines ? fittedName(frame, frameWidth) : fittedLabel(frame, frameWidth);
      frame.figures.setAttribute("x", (x + 3).toFixed(2));
      frame.figures.setAttribute("y", y + Math.round(rowHeight / 2) + 11);
      frame.figures.textContent = twoLines && frame.text.textContent ? fittedFigures(frame, frameWidth) : "";
    }
  }

  function frameOf(target) {
    if (typeof target === "number") return frames[target];
    if (typeof target === "string") return frames.find((frame) => frame.name === target);
    return frames.find((frame) => frame.g === target);
  }

  // Zooms into a frame (its index, name or element): it takes the whole
  // width, its descendants widen with it, the frames below it stay, dimmed.
  function zoom(target) {
    const frame = frameOf(target);
    if (!frame) return false;
    zoomed = frame;
    reset.disabled = frame === frames[0];
    layOut();
    return true;
  }

  function resetZoom() {
    return zoom(0);
  }

  // Highlights the frames whose name, full name or location holds the text
  // (any case) and sums their fuel, a match inside another counted once.
  function search(text) {
    const term = text.trim().toLowerCase();
    let fuel = 0n, count = 0, counted = null;
    for (const frame of frames) {
      const hit = term !== "" && (frame.name.toLowerCase().includes(term) || frame.searched.includes(term));
      frame.g.classList.toggle("match", hit);
      if (!hit) continue;
      count += 1;
      if (counted && frame.depth > counted.depth && contains(counted, frame)) continue;
      counted = frame;
      fuel += frame.fuel;
    }
    matched.textContent = term === "" ? "" :
      `"${text.trim()}": ${count} frame${count === 1 ? "" : "s"}, ${fuel} fuel (${share(fuel)} of the run)`;
    return { frames: count, fuel: fuel.toString(), share: share(fuel) };
  }

  function describe(frame) {
    const facts = [frame.name, frame.where, `fuel ${frame.fuel} (${share(frame.fuel)})`];
    if (frame.calls !== undefined) facts.push(`calls ${frame.calls}`);
    details.textContent = facts.filter((fact) => fact).join("  \u00b7  ");
  }

  const controls = element("foreignObject", { y: 6, width: 420, height: 26, id: "controls" }, svg);
  const form = document.createElementNS(XHTML, "div");
  form.setAttribute("style", "display:flex;gap:6px;justify-content:flex-end;font:12px monospace");
  controls.appendChild(form);
  const input = document.createElementNS(XHTML, "input");
  input.setAttribute("id", "search");
  input.setAttribute("placeholder", "search names and files");
  input.setAttribute("style", "width:230px;font:12px monospace");
  form.appendChild(input);
  const reset = document.createElementNS(XHTML, "button");
  reset.setAttribute("id", "reset");
  reset.textContent = "Reset zoom";
  reset.disabled = true;
  form.appendChild(reset);
  const matched = element("text", { id: "matched", x: MARGIN }, svg);
  const details = element("text", { id: "details", x: MARGIN }, svg);
  details.textContent = "Hover a frame for its details; click it to zoom in, and the bottom frame to zoom out.";

  input.addEventListener("input", () => search(input.value));
  input.addEventListener("keydown", (event) => {
    if (event.key === "Escape") { input.value = ""; search(""); }
  });
  reset.addEventListener("click", resetZoom);
  const group = document.getElementById("frames");
  group.addEventListener("click", (event) => {
    const g = event.target.closest(".frame");
    if (g) zoom(g);
  });
  group.addEventListener("mouseover", (event) => {
    const g = event.target.closest(".frame");
    if (g) describe(frameOf(g));
  });
  window.addEventListener("resize", layOut);
  Object.assign(window, { search, zoom, resetZoom });
  layOut();
})();
