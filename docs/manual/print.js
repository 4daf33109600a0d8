// "Drucken" asks the program to print the page (only inside Quorix' documentation window).
function quorixPrint() {
  if (window.executeInPomu) { window.executeInPomu("print"); } else { window.print(); }
  return false;
}
