// The listing: one instruction a row, virtualised, so that only the rows in
// view exist. It scrolls natively while its full height fits in an element;
// past that (some millions of rows) the scrollbar stands for the position in
// proportion, and the wheel, touch and keys move it row by row.
//
// The listing knows rows only through its source: { rows, rowHtml(i), label(i) }.

const MaxHeight = 4_000_000;  // pixels: under every browser's limit on an element's height

export class Listing {
  constructor(scroller, { onSelect } = {}) {
    this.scroller = scroller;
    this.onSelect = onSelect ?? (() => {});
    this.view = scroller.querySelector('.rows');  // stays in view, and clips
    this.track = this.view.querySelector('.track');  // the rows, moved by a fraction of one
    this.spacer = scroller.querySelector('.spacer');
    this.source = { rows: 0, rowHtml: () => '', label: () => '' };
    this.top = 0;  // the row at the top of the view, with its fraction
    this.selected = -1;
    this.rowHeight = 24;
    this.expectedScrollTop = -1;
    this.pool = [];

    scroller.addEventListener('scroll', () => this.scrolled());
    scroller.addEventListener('wheel', (event) => this.wheel(event), { passive: false });
    scroller.addEventListener('touchstart', (event) => this.touchStart(event), { passive: true });
    scroller.addEventListener('touchmove', (event) => this.touchMove(event), { passive: false });
    scroller.addEventListener('keydown', (event) => this.key(event));
    this.view.addEventListener('click', (event) => {
      const row = event.target.closest('[data-row]');
      if (row) this.select(Number(row.dataset.row), { focus: true });
    });
    new ResizeObserver(() => this.layout()).observe(scroller);
  }

  // Rows in view, whole or in part.
  get viewRows() {
    return Math.max(1, this.scroller.clientHeight / this.rowHeight);
  }
  get maxTop() {
    return Math.max(0, this.source.rows - this.viewRows);
  }
  get scaled() {
    return this.source.rows * this.rowHeight > MaxHeight;
  }

  setSource(source, { keepPlace = false } = {}) {
    this.source = source;
    if (!keepPlace) {
      this.top = 0;
      this.selected = -1;
    }
    this.layout();
  }

  // The number of rows changed (a walk in progress), or the size of the view.
  layout() {
    const probe = this.track.firstElementChild;
    if (probe && probe.offsetHeight > 0) this.rowHeight = probe.offsetHeight;
    const full = Math.min(this.source.rows * this.rowHeight, MaxHeight);
    this.spacer.style.height = `${Math.max(0, full - this.scroller.clientHeight)}px`;
    this.top = Math.min(this.top, this.maxTop);
    this.placeScrollbar();
    this.render();
  }

  placeScrollbar() {
    const range = this.scroller.scrollHeight - this.scroller.clientHeight;
    const target = this.maxTop > 0 ? Math.round((this.top / this.maxTop) * range) : 0;
    if (Math.abs(this.scroller.scrollTop - target) >= 1) {
      this.expectedScrollTop = target;
      this.scroller.scrollTop = target;
    }
  }

  scrolled() {
    const scrollTop = this.scroller.scrollTop;
    if (Math.abs(scrollTop - this.expectedScrollTop) < 1) {
      this.expectedScrollTop = -1;
      return;
    }
    this.expectedScrollTop = -1;
    const range = this.scroller.scrollHeight - this.scroller.clientHeight;
    this.top = range > 0 ? (scrollTop / range) * this.maxTop : 0;
    this.render();
  }

  moveBy(rows) {
    this.top = Math.max(0, Math.min(this.maxTop, this.top + rows));
    this.placeScrollbar();
    this.render();
  }

  wheel(event) {
    if (!this.scaled || event.ctrlKey) return;
    event.preventDefault();
    const unit = event.deltaMode === 1 ? 1 : event.deltaMode === 2 ? this.viewRows : 1 / this.rowHeight;
    this.moveBy(event.deltaY * unit);
  }

  touchStart(event) {
    this.touchY = event.touches[0]?.clientY;
  }
  touchMove(event) {
    if (!this.scaled || this.touchY === undefined) return;
    event.preventDefault();
    const y = event.touches[0].clientY;
    this.moveBy((this.touchY - y) / this.rowHeight);
    this.touchY = y;
  }

  key(event) {
    const rows = this.source.rows;
    if (rows === 0 || event.altKey || event.ctrlKey || event.metaKey) return;
    const page = Math.max(1, Math.floor(this.viewRows) - 1);
    const from = this.selected;
    const top = Math.ceil(this.top);  // with nothing selected, the arrows select the first row in view
    const moves = from < 0
      ? { ArrowDown: top, ArrowUp: top, PageDown: top + page, PageUp: top, Home: 0, End: rows - 1 }
      : { ArrowDown: from + 1, ArrowUp: from - 1, PageDown: from + page, PageUp: from - page, Home: 0, End: rows - 1 };
    if (!(event.key in moves)) return;
    event.preventDefault();
    this.select(Math.max(0, Math.min(rows - 1, moves[event.key])));
  }

  // Selects row `row` and brings it into view.
  select(row, { focus = false, center = false } = {}) {
    if (row < 0 || row >= this.source.rows) return;
    this.selected = row;
    const whole = Math.floor(this.viewRows);
    if (center) this.top = row - whole / 2;
    else if (row < this.top) this.top = row;
    else if (row > this.top + whole - 1) this.top = row - whole + 1;
    this.top = Math.max(0, Math.min(this.maxTop, this.top));
    this.placeScrollbar();
    this.render();
    if (focus) this.scroller.focus({ preventScroll: true });
    this.onSelect(row);
  }

  render() {
    const rows = this.source.rows;
    const first = Math.floor(this.top);
    const count = Math.min(rows - first, Math.ceil(this.viewRows) + 1);
    while (this.pool.length < count) {
      const element = document.createElement('div');
      element.className = 'row';
      element.setAttribute('role', 'option');
      this.track.appendChild(element);
      this.pool.push(element);
    }
    this.track.style.transform = `translateY(${-(this.top - first) * this.rowHeight}px)`;
    for (let i = 0; i < this.pool.length; ++i) {
      const element = this.pool[i];
      const row = first + i;
      if (i >= count) {
        element.hidden = true;
        element.removeAttribute('id');
        continue;
      }
      element.hidden = false;
      element.id = `row-${row}`;
      if (element.dataset.row !== String(row) || element.dataset.version !== String(this.source.version)) {
        element.dataset.row = row;
        element.dataset.version = this.source.version;
        element.innerHTML = this.source.rowHtml(row);
        element.setAttribute('aria-label', this.source.label(row));
      }
      element.setAttribute('aria-selected', row === this.selected ? 'true' : 'false');
    }
    if (this.selected >= first && this.selected < first + count) {
      this.scroller.setAttribute('aria-activedescendant', `row-${this.selected}`);
    } else {
      this.scroller.removeAttribute('aria-activedescendant');
    }
  }
}
