// The DV audio timeline page: hovering a column tells its frames, timecode
// and findings; clicking a finding marks its frames. Everything it shows is
// put in with textContent, never parsed as markup.
(function () {
  'use strict';
  var started = performance.now();
  var data = JSON.parse(document.getElementById('timeline-data').textContent);
  var svg = document.getElementById('timeline');
  var hit = document.getElementById('hit');
  var hover = document.getElementById('hover-column');
  var marks = document.getElementById('finding-marks');
  var tip = document.getElementById('tip');
  var left = Number(svg.dataset.left);
  var colWidth = Number(svg.dataset.colWidth);
  var top = Number(svg.dataset.top);
  var bottom = Number(svg.dataset.bottom);
  var columns = data.first.length;
  var SVG = 'http://www.w3.org/2000/svg';

  function clock(frame) {
    var ms = Math.round(frame * data.frameSeconds * 1000);
    var h = Math.floor(ms / 3600000), m = Math.floor(ms / 60000) % 60;
    var s = Math.floor(ms / 1000) % 60, rest = ms % 1000;
    function two(v) { return (v < 10 ? '0' : '') + v; }
    return h + ':' + two(m) + ':' + two(s) + '.' + ('00' + rest).slice(-3);
  }

  function columnAt(event) {
    var point = svg.createSVGPoint();
    point.x = event.clientX;
    point.y = event.clientY;
    var p = point.matrixTransform(svg.getScreenCTM().inverse());
    var c = Math.floor((p.x - left) / colWidth);
    return c >= 0 && c < columns ? c : -1;
  }

  function findingsIn(column) {
    var out = [];
    data.findings.forEach(function (f) {
      for (var i = 0; i < f.columns.length; i++) {
        if (f.columns[i][0] <= column && column <= f.columns[i][1]) {
          out.push(f);
          return;
        }
      }
    });
    return out;
  }

  function line(parent, tag, text) {
    var e = document.createElement(tag);
    e.textContent = text;
    parent.appendChild(e);
    return e;
  }

  function showColumn(c, event) {
    var first = data.first[c], last = data.last[c];
    hover.setAttribute('x', left + c * colWidth);
    hover.setAttribute('width', Math.max(colWidth, 1));
    hover.setAttribute('visibility', 'visible');
    tip.textContent = '';
    line(tip, 'strong', first === last ? 'frame ' + first : 'frames ' + first + '\u2013' + last);
    var when = clock(first);
    if (data.timecode.length) when = 'timecode ' + data.timecode[c] + ' \u00b7 ' + when;
    line(tip, 'div', when);
    var found = findingsIn(c);
    if (found.length) {
      var list = line(tip, 'ul', '');
      found.forEach(function (f) {
        line(list, 'li', f.severity + ': ' + f.code + (f.place ? ' (' + f.place + ')' : ''));
      });
    } else {
      line(tip, 'div', 'no findings');
    }
    tip.dataset.column = String(c);
    tip.hidden = false;
    var x = event.clientX + 14, y = event.clientY + 14;
    var w = tip.offsetWidth, h = tip.offsetHeight;
    if (x + w > window.innerWidth - 4) x = Math.max(4, event.clientX - w - 14);
    if (y + h > window.innerHeight - 4) y = Math.max(4, event.clientY - h - 14);
    tip.style.left = x + 'px';
    tip.style.top = y + 'px';
  }

  function hideColumn() {
    hover.setAttribute('visibility', 'hidden');
    tip.hidden = true;
  }

  hit.addEventListener('mousemove', function (event) {
    var c = columnAt(event);
    if (c < 0) hideColumn(); else showColumn(c, event);
  });
  hit.addEventListener('mouseleave', hideColumn);

  var selected = null;
  function mark(row) {
    while (marks.firstChild) marks.removeChild(marks.firstChild);
    if (selected) selected.setAttribute('aria-selected', 'false');
    if (selected === row) {
      selected = null;
      return;
    }
    selected = row;
    row.setAttribute('aria-selected', 'true');
    var f = data.findings[Number(row.dataset.finding)];
    f.columns.forEach(function (range) {
      var r = document.createElementNS(SVG, 'rect');
      r.setAttribute('class', 'finding-mark');
      r.setAttribute('x', left + range[0] * colWidth);
      r.setAttribute('width', Math.max((range[1] - range[0] + 1) * colWidth, 2));
      r.setAttribute('y', top);
      r.setAttribute('height', bottom - top);
      r.dataset.first = String(data.first[range[0]]);
      r.dataset.last = String(data.last[range[1]]);
      marks.appendChild(r);
    });
    svg.scrollIntoView({block: 'nearest'});
    var firstMark = marks.firstChild;
    if (firstMark) {
      var scroller = svg.parentNode;
      var x = Number(firstMark.getAttribute('x'));
      if (x < scroller.scrollLeft || x > scroller.scrollLeft + scroller.clientWidth) {
        scroller.scrollLeft = Math.max(0, x - 40);
      }
    }
  }

  var rows = document.querySelectorAll('#findings tbody tr');
  Array.prototype.forEach.call(rows, function (row) {
    row.setAttribute('aria-selected', 'false');
    row.addEventListener('click', function () { mark(row); });
    row.addEventListener('keydown', function (event) {
      if (event.key === 'Enter' || event.key === ' ') {
        event.preventDefault();
        mark(row);
      }
    });
  });

  document.documentElement.dataset.scriptMs = (performance.now() - started).toFixed(1);
  document.documentElement.dataset.ready = 'true';
})();
